# Entry points for a fresh Debian machine: `make run` and `make test` each run the
# dependency set-up first (it skips what is already installed).
JOBS ?= $(shell nproc)

.PHONY: setup run test build-linux build-windows test-linux test-windows test-sanitize clean

setup:
	bash scripts/setup.sh

build-linux:
	cmake --preset linux
	cmake --build --preset linux -j $(JOBS)

build-windows:
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)

# The demo: the guest ELF tests/guest/run.c on the project's boot ROM and plugins, in the
# run folder the build sets up; the scripted pad presses Escape after the first field. Only
# the program and the run folder (its plugins, boot ROM and guest) are built for it.
run: setup
	cmake --preset linux
	cmake --build --preset linux -j $(JOBS) --target kovra kovra_run_folder
	cd build/linux/run && KOVRA_PAD_SCRIPT=escape.pad ../src/kovra run.elf

test-linux: build-linux
	ctest --preset linux -j $(JOBS)

# The first Wine start creates its prefix; do it once before tests start in parallel. The
# tests run on a virtual X display, where the program's windows and dialogs can open.
WINE_ENV = WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
test-windows: build-windows
	$(WINE_ENV) wineboot --init
	$(WINE_ENV) xvfb-run -a -s "-screen 0 1280x1024x24" sh -c \
	  'ctest --preset windows -j $(JOBS); rc=$$?; wineserver -k 2>/dev/null; \
	   WINEPREFIX=$(CURDIR)/build/windows/wine-gui wineserver -k 2>/dev/null; exit $$rc'

# The remote-debugging server's tests on a Linux build with the address and undefined-
# behaviour sanitizers: the in-process server tests and the Python client with its table of
# malformed packets. Not part of `make test`.
SANITIZE_DIR = build/asan
test-sanitize: setup
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/linux-i386.cmake -DKOVRA_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS) --target kovra test_debugger kovra_run_folder
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SANITIZE_DIR) --output-on-failure -R '^(test_debugger|deci2_client)$$'

test: setup
	$(MAKE) test-linux
	$(MAKE) test-windows

clean:
	rm -rf build
