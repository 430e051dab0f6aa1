// STAND-IN until the GIF DMA lands: one step of the GIF channel's transfer, which the IPU0
// end event runs when the GIF drains its stall. Nothing moves here.
void gifDmaChain();

void gifDmaChain() {}
