# Orvalis: make run | make test | make bench
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all run test bench deps build-release build-debug clean

all: build-release

deps:
	@scripts/install-deps

build/Release/CMakeCache.txt: | deps
	cmake -S . -B build/Release -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build/Debug/CMakeCache.txt: | deps
	cmake -S . -B build/Debug -DCMAKE_BUILD_TYPE=Debug -DORVALIS_SANITIZE=ON $(CMAKE_FLAGS)

build-release: deps build/Release/CMakeCache.txt
	cmake --build build/Release -j $(JOBS) --target orvalis

build-debug: deps build/Debug/CMakeCache.txt
	cmake --build build/Debug -j $(JOBS)

run: build-release
	build/Release/src/orvalis

test: build-debug
	cd build/Debug && QT_QPA_PLATFORM=offscreen \
	  ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

bench: deps build/Release/CMakeCache.txt
	cmake --build build/Release -j $(JOBS) --target bench_all
	@for b in build/Release/bench/bench_*; do [ -f "$$b" ] && [ -x "$$b" ] || continue; echo "== $$b"; "$$b" || exit 1; done

clean:
	rm -rf build
