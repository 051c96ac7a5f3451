# Thin wrapper over CMake. `make test` and `make demo` install what is
# missing (see scripts/deps.sh), configure, build and run.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEBUG_DIR := build/debug
RELEASE_DIR := build/release
WINDOWS_DIR := build/windows
FUZZ_DIR := build/fuzz
DEMO_DIR := build/demo
CMAKE_GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all deps debug release test demo bench windows fuzz clean

all: debug

deps:
	@bash scripts/deps.sh base

debug: deps
	cmake -S . -B $(DEBUG_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DUPG_SANITIZE=ON
	cmake --build $(DEBUG_DIR) -j $(JOBS)

release: deps
	cmake -S . -B $(RELEASE_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DUPG_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)

test: debug
	ctest --test-dir $(DEBUG_DIR) --output-on-failure -j $(JOBS)

demo: deps
	cmake -S . -B $(DEMO_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DUPG_TESTS=OFF
	cmake --build $(DEMO_DIR) -j $(JOBS) --target upgradeit makeinstall dbftool
	bash scripts/demo.sh $(DEMO_DIR)

bench: release
	bash scripts/bench.sh $(RELEASE_DIR)

fuzz:
	@bash scripts/deps.sh fuzz
	CXX=clang++ cmake -S . -B $(FUZZ_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPG_FUZZ=ON -DUPG_TESTS=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS)

clean:
	rm -rf build
