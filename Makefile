# Thin wrapper over CMake. `make test` and `make demo` install what is
# missing (see scripts/deps.sh), configure, build and run.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEBUG_DIR := build/debug
RELEASE_DIR := build/release
WINDOWS_DIR := build/windows
WINDOWS_TEST_DIR := build/windows-test
# `make test WINE=0` leaves out the run of the Windows build under Wine.
WINE ?= 1
FUZZ_DIR := build/fuzz
KILL_DIR := build/kill
# `make kill-test`: how many killed runs, the seed that repeats them, and
# the size of the sample workstation.
KILL_RUNS ?= 48
KILL_SEED ?= 1
KILL_PAYMENTS ?= 20000
DEMO_DIR := build/demo
CMAKE_GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
WINDOWS_CMAKE := $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake

.PHONY: all deps debug release test test-windows windows-test-build test-front-ends demo bench windows fuzz kill-test full-disk-test clean

all: debug

deps:
	@bash scripts/deps.sh base

debug: deps
	cmake -S . -B $(DEBUG_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DUPG_SANITIZE=ON
	cmake --build $(DEBUG_DIR) -j $(JOBS)

release: deps
	cmake -S . -B $(RELEASE_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DUPG_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# The native suite, then the Windows build of it under Wine. Without root
# and without the Windows packages the second part is left out, saying so.
test: debug
	ctest --test-dir $(DEBUG_DIR) --output-on-failure -j $(JOBS)
ifeq ($(WINE),1)
	@rc=0; bash scripts/deps.sh windows || rc=$$?; \
	if [ $$rc -eq 3 ]; then echo "make test: the Windows tests are left out (packages missing, see above)"; \
	elif [ $$rc -ne 0 ]; then exit $$rc; \
	else $(MAKE) --no-print-directory test-windows; fi
endif

# The test suite built for Windows (Debug, static) and run under Wine in a
# prefix of the build folder's own (cmake/wine-run.sh); the dialog's tests
# get a display of their own from Xvfb (cmake/wine-gui-run.sh) and compare
# the Windows build's runs with the native build's.
test-windows: windows-test-build
	bash scripts/windows-dlls.sh $(WINDOWS_TEST_DIR)
	sh cmake/wine-run.sh $(CURDIR)/$(WINDOWS_TEST_DIR)/wineprefix --prepare
	ctest --test-dir $(WINDOWS_TEST_DIR) --output-on-failure -j $(JOBS)

# The Windows build of the test suite, next to the native Debug build whose
# runs it is compared with.
windows-test-build: debug
	@bash scripts/deps.sh windows
	cmake -S . -B $(WINDOWS_TEST_DIR) $(WINDOWS_CMAKE) -DCMAKE_BUILD_TYPE=Debug \
	  -DUPG_NATIVE_BUILD_DIR=$(CURDIR)/$(DEBUG_DIR)
	cmake --build $(WINDOWS_TEST_DIR) -j $(JOBS)

# Only the tests of the front-ends as a person meets them: the terminal
# through tmux, the Windows dialog under Wine and Xvfb (screenshots in
# build/windows-test/gui-output/).
test-front-ends: debug
	ctest --test-dir $(DEBUG_DIR) --output-on-failure -L front-end
	@$(MAKE) --no-print-directory windows-test-build
	ctest --test-dir $(WINDOWS_TEST_DIR) --output-on-failure -L front-end

demo: deps
	cmake -S . -B $(DEMO_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DUPG_TESTS=OFF
	cmake --build $(DEMO_DIR) -j $(JOBS) --target upgradeit makeinstall dbftool
	bash scripts/demo.sh $(DEMO_DIR)

bench: release
	bash scripts/bench.sh $(RELEASE_DIR)

# The real program killed with SIGKILL at random write, flush, rename and
# delete calls, rerun until it ends, and compared with a run nobody killed
# (scripts/kill_test.sh; a Release build of its own).
kill-test: deps
	cmake -S . -B $(KILL_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(KILL_DIR) -j $(JOBS) --target upgradeit makeinstall dbftool installdiff
	KILL_RUNS=$(KILL_RUNS) KILL_SEED=$(KILL_SEED) KILL_PAYMENTS=$(KILL_PAYMENTS) bash scripts/kill_test.sh $(KILL_DIR)

# The real program on a disk that fills during the run (root: it mounts tmpfs).
full-disk-test: deps
	cmake -S . -B $(KILL_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(KILL_DIR) -j $(JOBS) --target upgradeit makeinstall dbftool installdiff
	bash scripts/full_disk_test.sh $(KILL_DIR)

# The programs for Windows: one self-contained .exe each (Release, static).
windows:
	@bash scripts/deps.sh base windows
	cmake -S . -B $(WINDOWS_DIR) $(WINDOWS_CMAKE) -DCMAKE_BUILD_TYPE=Release -DUPG_TESTS=OFF
	cmake --build $(WINDOWS_DIR) -j $(JOBS)
	bash scripts/windows-dlls.sh $(WINDOWS_DIR)

fuzz:
	@bash scripts/deps.sh fuzz
	CXX=clang++ cmake -S . -B $(FUZZ_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPG_FUZZ=ON -DUPG_TESTS=OFF
	@# Only the fuzzers and the engine they link: Debian 12's clang has no
	@# std::source_location, which the upgrade layers use.
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target dbf_fuzz cdx_fuzz dump_json_fuzz

clean:
	rm -rf build
