# Orvalis: make run | make test | make bench | make fuzz
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Seconds each fuzz target runs.
FUZZ_TIME ?= 20
# Ninja rebuilds only what changed and starts dependent libraries' compiles early.
GENERATOR ?= Ninja

.PHONY: all run test bench fuzz fuzz-build fuzz-smoke deps build-release build-debug bundle clean

all: build-release

deps:
	@scripts/install-deps

build/Release/CMakeCache.txt: | deps
	cmake -S . -B build/Release -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build/Debug/CMakeCache.txt: | deps
	cmake -S . -B build/Debug -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DORVALIS_SANITIZE=ON $(CMAKE_FLAGS)

# One build at a time in a tree: two builds side by side race on the same outputs.
build-release: deps build/Release/CMakeCache.txt
	flock build/Release/.build-lock cmake --build build/Release -j $(JOBS) --target orvalis

build-debug: deps build/Debug/CMakeCache.txt
	flock build/Debug/.build-lock cmake --build build/Debug -j $(JOBS)

# "Orvalis AI.app", its update archive and feed entry in dist/; SIGNING_KEY=key.pem signs the
# bundle with that key (ad hoc without), DOWNLOAD_URL is where the archive will be served.
DIST ?= dist
SIGNING_KEY ?=
DOWNLOAD_URL ?=
bundle: build-release
	flock build/Release/.build-lock cmake --build build/Release -j $(JOBS) --target OrvalisUpdater orvalis-codesign
	SIGNING_KEY="$(SIGNING_KEY)" DOWNLOAD_URL="$(DOWNLOAD_URL)" scripts/make-bundle build/Release $(DIST)

run: build-release
	build/Release/src/orvalis

test: build-debug
	cd build/Debug && QT_QPA_PLATFORM=offscreen \
	  ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

bench: deps build/Release/CMakeCache.txt
	flock build/Release/.build-lock cmake --build build/Release -j $(JOBS) --target bench_all
	@for b in build/Release/bench/bench_*; do [ -f "$$b" ] && [ -x "$$b" ] || continue; echo "== $$b"; "$$b" || exit 1; done
	@bench/onnx/side-by-side build/Release

# Needs clang with its fuzzer runtime (Debian: clang libclang-rt-14-dev libomp-dev), which
# make test does not. New inputs go to build/Fuzz/corpus, crashes to build/Fuzz/crashes.
build/Fuzz/CMakeCache.txt: | deps
	@command -v clang++ >/dev/null || { echo "make fuzz needs clang: apt-get install clang libclang-rt-14-dev libomp-dev"; exit 1; }
	CC=clang CXX=clang++ cmake -S . -B build/Fuzz -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DORVALIS_FUZZ=ON $(CMAKE_FLAGS)

fuzz-build: deps build/Fuzz/CMakeCache.txt
	flock build/Fuzz/.build-lock cmake --build build/Fuzz -j $(JOBS) --target fuzz_all

# Every target built by fuzz/CMakeLists.txt, each with its seeds in fuzz/corpus/<name>/.
fuzz: fuzz-build
	@mkdir -p build/Fuzz/crashes
	@for b in build/Fuzz/fuzz/fuzz_*; do [ -f "$$b" ] && [ -x "$$b" ] || continue; t=$${b##*/fuzz_}; \
	  echo "== fuzz_$$t"; mkdir -p build/Fuzz/corpus/$$t fuzz/corpus/$$t; \
	  "$$b" -max_total_time=$(FUZZ_TIME) -print_final_stats=1 \
	    -artifact_prefix=build/Fuzz/crashes/$$t- build/Fuzz/corpus/$$t fuzz/corpus/$$t || exit 1; \
	done

# Builds every target and runs each once over its seeds only (for CI: a link error or a seed
# that crashes shows without a long run).
fuzz-smoke: fuzz-build
	@for b in build/Fuzz/fuzz/fuzz_*; do [ -f "$$b" ] && [ -x "$$b" ] || continue; t=$${b##*/fuzz_}; \
	  echo "== fuzz_$$t (seeds)"; "$$b" -runs=0 fuzz/corpus/$$t || exit 1; \
	done

clean:
	rm -rf build
