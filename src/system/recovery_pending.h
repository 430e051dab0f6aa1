// Stand-in for the recovery states of the savestate walk, until that unit lands: nothing
// is ever captured, so no recovery state exists and a resume only reopens the plugins.
#pragma once

bool stateRecoveryExists();
// Reopens the plugins where needed (and would restore a kept recovery state).
void stateRecoveryResume();
void stateRecoveryClear();
void recoveryCaptureGs();
void recoveryCaptureFull();
