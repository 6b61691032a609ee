# The two commands of the quick start: `make run` and `make test`.
# Every target installs what is missing first (scripts/install-deps).

BUILD := build
ASAN_BUILD := build-asan
JOBS := $(shell nproc)

.PHONY: all deps configure build run test test-host test-asan install format clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/tones

test: test-host test-asan test-fuzz

test-host: build
	@cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

# The host tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTONES_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ctest -j $(JOBS) --output-on-failure

install: build
	@cmake --install $(BUILD)

format: configure
	@cmake --build $(BUILD) --target format

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)

# DOS: TONES.COM in a DOSBox window, for a person to use.
.PHONY: dos-run
dos-run: build
	@cmake --build $(BUILD) --target dos-run

# tones-pcspkr on a PC speaker QEMU emulates and records, in this terminal:
# `make pcspkr-vm` (the kernel's speaker device), WAY=console or WAY=ports.
.PHONY: pcspkr-vm
WAY := device
pcspkr-vm: build
	@scripts/pcspkr-vm $(WAY) $(BUILD)

# Every benchmark, printed as one table.
.PHONY: bench
bench: build
	@python3 bench/run_benchmarks.py --build $(BUILD)

# Fuzzing with libFuzzer: a clang build of its own. `make test` runs each
# fuzzer briefly; `make fuzz` runs them long.
FUZZ_BUILD := build-fuzz
.PHONY: fuzz fuzz-build test-fuzz
fuzz-build: deps
	@CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTONES_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets

test-fuzz: fuzz-build
	@scripts/run-fuzzers $(FUZZ_BUILD) 15

fuzz: fuzz-build
	@scripts/run-fuzzers $(FUZZ_BUILD) 900
