# Wraps CMake: `make test` and `make demo` do the whole set-up on a fresh Debian machine.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
PREFIX ?= /usr/local

.PHONY: all bootstrap bootstrap-cross build build-asan test test-release test-asan demo install deb \
        bench fuzz fuzz-long algorithms clean

all: build

bootstrap:
	scripts/bootstrap

# The tests also build the C algorithm kit (examples/algorithms/c) with the PowerPC cross compiler.
bootstrap-cross:
	scripts/bootstrap --cross

# Ninja for a new build folder; one made earlier keeps its generator.
generator = $(if $(wildcard $(1)/CMakeCache.txt),,-G Ninja)

build: bootstrap
	cmake -S . -B $(BUILD) $(call generator,$(BUILD)) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

build-asan: bootstrap
	cmake -S . -B $(ASAN_BUILD) $(call generator,$(ASAN_BUILD)) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DCMAKE_C_FLAGS_DEBUG="-g1 -O1" -DVANTREL_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-release: build bootstrap-cross
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: build-asan bootstrap-cross
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

test: test-release test-asan

demo: build
	scripts/demo $(BUILD)

# Installs under PREFIX (DESTDIR honoured).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian packages (debian/), built with dpkg-buildpackage from a copy of the tree: $(BUILD)/deb.
deb: bootstrap
	scripts/build_packages $(BUILD)/deb $(JOBS)

bench:
	scripts/bootstrap --bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_BENCH=ON -DVANTREL_BUILD_TESTS=OFF
	cmake --build build-bench -j $(JOBS)

fuzz:
	scripts/bootstrap --fuzz
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
	  -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DVANTREL_FUZZ=ON -DVANTREL_BUILD_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzzers

FUZZ_SECONDS ?= 60
fuzz-long: fuzz
	fuzz/run_long build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-bench
