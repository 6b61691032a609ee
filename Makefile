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

test: test-host test-asan test-fuzz test-web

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
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WEB_BUILD)

# DOS: TONES.COM in a DOSBox window, for a person to use.
.PHONY: dos-run
dos-run: build
	@cmake --build $(BUILD) --target dos-run

# Every benchmark, printed as one table.
.PHONY: bench
bench: build web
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

# The page: the core built to WebAssembly (emscripten) into build-web/site,
# the npm packages it and its tests need in build-web/npm, exactly as locked.
WEB_BUILD := build-web
WEB_NPM := $(WEB_BUILD)/npm/node_modules/.package-lock.json
# emscripten's tools run under node and need Debian's node modules.
WEB_ENV := NODE_PATH=/usr/share/nodejs
.PHONY: web web-run test-web
$(WEB_NPM): platform/web/package.json platform/web/package-lock.json | deps
	@mkdir -p $(WEB_BUILD)/npm
	@cp platform/web/package.json platform/web/package-lock.json $(WEB_BUILD)/npm/
	@cd $(WEB_BUILD)/npm && npm ci --no-audit --no-fund --loglevel=error

web: deps $(WEB_NPM)
	@$(WEB_ENV) emcmake cmake -S platform/web -B $(WEB_BUILD) -DTONES_HOST_BUILD=$(CURDIR)/$(BUILD) >/dev/null
	@$(WEB_ENV) cmake --build $(WEB_BUILD) -j $(JOBS)

# Serves the page on 127.0.0.1 with the headers it needs, and prints the address
# (another port: make web-run WEB_PORT=8080; 0 takes any free one).
WEB_PORT := 8013
web-run: web
	@python3 platform/web/serve.py $(WEB_BUILD)/site --port $(WEB_PORT)

test-web: web build
	@cd $(WEB_BUILD) && ctest -j $(JOBS) --output-on-failure
