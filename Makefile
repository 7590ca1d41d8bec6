# Thin wrappers around CMake. `make test` builds everything and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CTEST_ARGS ?=

.PHONY: all deps configure build test run package bench test-asan test-tsan fuzz fuzz-check clean

all: build

deps:
	bash scripts/install-deps.sh

configure:
	cmake -S . -B $(BUILD) -G Ninja -DQUORVANE_WERROR=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# A test that fails is run once more before the suite fails: on a loaded two-core machine under a
# sanitizer, a timing-bound test can miss its moment. Its first failure stays in the output.
test: build
	ctest --test-dir $(BUILD) --output-on-failure --repeat until-pass:2 -j $(JOBS) $(CTEST_ARGS)

# Builds the program alone (not the tests and benchmarks) and starts it.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target quorvane
	$(BUILD)/src/app/quorvane

# The .deb of the program (in $(BUILD)), with the dependencies computed from its libraries.
package: build
	cmake --build $(BUILD) --target package

bench: build
	bash bench/run.sh $(BUILD)

# The sanitizer suites run every unit and integration test; the end-to-end scenarios (label
# e2e) and the desktop test (label desktop) drive the release program and run in `make test`;
# the Qt tests (label qt) run under AddressSanitizer only: Qt itself is not built for ThreadSanitizer.
test-asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DQUORVANE_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug" CTEST_ARGS="-LE 'e2e|desktop'"

test-tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DQUORVANE_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo" CTEST_ARGS="-LE 'e2e|desktop|qt'"

FUZZ_CONFIGURE = cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DQUORVANE_BUILD_FUZZ=ON \
	  -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCH=OFF -DQUORVANE_SANITIZE=address,undefined

fuzz:
	$(FUZZ_CONFIGURE)
	cmake --build build-fuzz -j $(JOBS)

# Every fuzz target over its seed corpus for a fixed number of runs (the corpus is only read);
# builds the fuzz targets alone, not the program.
fuzz-check:
	$(FUZZ_CONFIGURE)
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	bash fuzz/check.sh build-fuzz

clean:
	rm -rf build build-asan build-tsan build-fuzz
