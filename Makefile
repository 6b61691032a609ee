# The two commands of the quick start: `make run` and `make test`; plain `make` builds the
# programs. Every target first installs what it needs and is missing (scripts/install-deps
# says what and why): `make` and `make run` only what building takes, `make test` the rest of
# what the tests take, `make bench` the benchmarks' peers and tools too.
#
# The builds are quiet: compiler messages still show as they come, the progress lines go to
# BUILD/build.log and are printed only when a build fails.

BUILD := build
ASAN_BUILD := build-asan
TSAN_BUILD := build-tsan
FUZZ_BUILD := build-fuzz
WEB_BUILD := build-web
PACKAGE_DIR := $(BUILD)/package
JOBS := $(shell nproc)
# Under `make -jN` the builds join make's own jobserver (their recipe lines start with +), so
# N holds for all of them together; without -j each build takes every core.
BUILD_JOBS = $(if $(filter -j%,$(MAKEFLAGS)),,-j $(JOBS))
# Where `make install` puts the programs, under DESTDIR; both may also come from the
# environment.
PREFIX ?= /usr/local
# Warnings are errors in `make test` (and so in CI), not in a user's or a packager's build.
WERROR := OFF

CONFIGURE = cmake -S . -B $(1) -DCMAKE_RULE_MESSAGES=OFF -DTONES_WERROR=$(WERROR) $(2) >/dev/null
QUIET_BUILD = echo "Building $(1)/$(if $(2), ($(2)))..." \
  && cmake --build $(1) $(BUILD_JOBS) $(if $(2),--target $(2)) >$(1)/build.log \
  || { tail -n 30 $(1)/build.log; \
       echo "make: the build failed; all of it: $(1)/build.log" >&2; exit 1; }

.PHONY: all programs configure configure-lean build run test test-host test-asan test-tsan \
        test-fuzz fuzz fuzz-build installed-programs install uninstall package dos-run \
        pcspkr-vm web web-run test-web bench format format-check clean deps-run deps-package \
        deps-dos deps-dos-run deps-guest deps-web deps-test deps-bench

# The programs alone: both Linux programs, their man pages and TONES.COM.
all: programs

deps-run:
	@scripts/install-deps run
deps-dos:
	@scripts/install-deps run dos
deps-dos-run:
	@scripts/install-deps run dos dos-run
deps-package:
	@scripts/install-deps run package
deps-guest:
	@scripts/install-deps run guest
deps-web:
	@scripts/install-deps run web
deps-test:
	@scripts/install-deps run package dos guest web test
deps-bench:
	@scripts/install-deps run package dos guest web test bench

# Everything: both Linux programs, TONES.COM, the tests.
configure: deps-test
	@$(call CONFIGURE,$(BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON)

build: configure
	+@$(call QUIET_BUILD,$(BUILD))

# The build folder, configured for the programs alone when it is made here: without the
# tests, and so without anything only they need. A folder already configured is kept.
configure-lean: deps-run
	@test -f $(BUILD)/CMakeCache.txt \
	  || $(call CONFIGURE,$(BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF)

programs: deps-dos configure-lean
	+@$(call QUIET_BUILD,$(BUILD),tones tones-pcspkr man_pages tones_dos)

# build/tones alone. Answering A at the quit prompt (status 1) is an ending the user chose,
# not a failure of make.
run: configure-lean
	+@$(call QUIET_BUILD,$(BUILD),tones)
	@$(BUILD)/tones || [ $$? -eq 1 ]

test: WERROR := ON
test: format-check test-host test-asan test-tsan test-fuzz test-web

# DOSBox-X for TONES.COM's tests on PCs without a coprocessor, fetched from npm's registry
# exactly as tests/dos/package-lock.json locks it.
DOS_NPM := $(BUILD)/dos-npm/node_modules/.package-lock.json
$(DOS_NPM): tests/dos/package.json tests/dos/package-lock.json | deps-test
	@mkdir -p $(BUILD)/dos-npm
	@cp tests/dos/package.json tests/dos/package-lock.json $(BUILD)/dos-npm/
	@scripts/npm-packages $(BUILD)/dos-npm

test-host: build $(DOS_NPM)
	@scripts/run-tests $(BUILD) "every test"

# The host tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps-test
	@$(call CONFIGURE,$(ASAN_BUILD),-DCMAKE_BUILD_TYPE=Debug -DTONES_SANITIZE=ON)
	+@$(call QUIET_BUILD,$(ASAN_BUILD))
	@scripts/run-tests $(ASAN_BUILD) "the host tests under AddressSanitizer and UBSan"

# The speaker's tests once more under ThreadSanitizer, where the program's thread, the
# audio callback and the device keeper meet without locks; then build/tones itself against
# the private sound servers the sound cases start, so that PipeWire's and PulseAudio's own
# streams, their loss and their making again run under it too. A clang build: g++ 12
# refuses the speaker's atomic fences under ThreadSanitizer.
TSAN_TESTS := tests/speaker/speaker_model_tests tests/speaker/speaker_output_tests \
  tests/sound/server_stream_tests tests/sound/device_keeper_tests
TSAN_SOUND_CASES := sound_server_(pulseaudio|pipewire|pipewire_pulse_layer|pulse_socket_alone|pulseaudio_restarted|pipewire_restarted|server_back_by_next_tone)
test-tsan: deps-test
	@CXX=clang++ $(call CONFIGURE,$(TSAN_BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTONES_THREAD_SANITIZE=ON -DBUILD_TESTING=ON)
	+@$(call QUIET_BUILD,$(TSAN_BUILD),$(notdir $(TSAN_TESTS)) tones tones_port_write_probe tones_stall_watch)
	@echo "== the speaker's tests under ThreadSanitizer ($(TSAN_BUILD)/) =="
	@: >$(TSAN_BUILD)/test.log; for t in $(TSAN_TESTS); do \
	  TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/$$t --gtest_brief=1 >>$(TSAN_BUILD)/test.log 2>&1 \
	    || { cat $(TSAN_BUILD)/test.log; exit 1; }; \
	  echo "$$(basename $$t): $$(grep -h 'PASSED' $(TSAN_BUILD)/test.log | tail -n 1)"; done
	@cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/sound/thread_sanitizer.supp" ctest -R '^$(TSAN_SOUND_CASES)$$' \
	  --output-on-failure >sound-test.log 2>&1 || { cat sound-test.log; exit 1; }
	@echo "build/tones against sound servers: $$(grep -h 'tests passed' $(TSAN_BUILD)/sound-test.log)"

# Fuzzing with libFuzzer: a clang build of its own. `make test` runs each fuzzer briefly;
# `make fuzz` runs them long.
fuzz-build: deps-test
	@CXX=clang++ $(call CONFIGURE,$(FUZZ_BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTONES_FUZZ=ON -DBUILD_TESTING=OFF)
	+@$(call QUIET_BUILD,$(FUZZ_BUILD),fuzz_targets)

test-fuzz: fuzz-build
	@echo "== each fuzzer for 15 s ($(FUZZ_BUILD)/) =="
	@scripts/run-fuzzers $(FUZZ_BUILD) 15

# 20 minutes, the form fuzzer and the speaker fuzzer side by side, each on a core of its
# own; each says at the end how many inputs it tried.
fuzz: fuzz-build
	@scripts/run-fuzzers $(FUZZ_BUILD) 1200

# Under sudo, the programs are built as the user who typed the command, and only installing
# and removing them runs as root, so nothing in the build folder comes to belong to root.
# That is when the build folder (or, before there is one, the checkout) is that user's.
BUILD_OWNER = $(shell stat -c %u $(BUILD) 2>/dev/null || stat -c %u .)
AS_INVOKER = $(if $(and $(SUDO_UID),$(filter 0,$(shell id -u)),$(filter $(SUDO_UID),$(BUILD_OWNER))),\
               setpriv --reuid=$(SUDO_UID) --regid=$(SUDO_GID) --init-groups)

installed-programs: configure-lean
	+@$(call QUIET_BUILD,$(BUILD),tones tones-pcspkr man_pages)

# Both Linux programs and their man pages under DESTDIR + PREFIX (/usr/local by default).
install: deps-run
	@$(AS_INVOKER) $(MAKE) --no-print-directory installed-programs
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	@$(if $(AS_INVOKER),chown $(SUDO_UID):$(SUDO_GID) $(BUILD)/install_manifest.txt)

# Removes what `make install` installs, given the same PREFIX and DESTDIR; the folders stay.
uninstall: deps-run
	@$(AS_INVOKER) $(MAKE) --no-print-directory installed-programs
	@files=$$($(AS_INVOKER) scripts/installed-files $(BUILD) "$(PREFIX)") || exit 1; \
	  for file in $$files; do \
	    rm -f "$(DESTDIR)$$file" && echo "-- Removed: $(DESTDIR)$$file" || exit 1; done

# A Debian package of both Linux programs and their man pages, made by CPack.
package: deps-package installed-programs
	@mkdir -p $(PACKAGE_DIR) && cd $(BUILD) && cpack -G DEB -B $(abspath $(PACKAGE_DIR)) \
	  >$(abspath $(PACKAGE_DIR))/cpack.log 2>&1 || { cat $(abspath $(PACKAGE_DIR))/cpack.log; exit 1; }
	@ls $(PACKAGE_DIR)/*.deb

# DOS: TONES.COM in a DOSBox window, for a person to use.
dos-run: deps-dos-run configure-lean
	+@$(call QUIET_BUILD,$(BUILD),tones_dos)
	@scripts/dos-run $(BUILD)/dos

# tones-pcspkr on a PC speaker that QEMU emulates and records, in this terminal: the
# kernel's speaker device, or WAY=console, WAY=ports.
WAY := device
pcspkr-vm: deps-guest configure-lean
	+@$(call QUIET_BUILD,$(BUILD),tones-pcspkr)
	@scripts/pcspkr-vm $(WAY) $(BUILD)

# The page: the core built to WebAssembly (emscripten) into build-web/site, the npm
# packages it and its tests need in build-web/npm, fetched from npm's registry exactly as
# locked. emscripten's tools
# run under node and need Debian's node modules. The page's renderer is checked against
# the Linux build's, so that comes first.
WEB_NPM := $(WEB_BUILD)/npm/node_modules/.package-lock.json
web: export NODE_PATH := /usr/share/nodejs
$(WEB_NPM): platform/web/package.json platform/web/package-lock.json | deps-web
	@mkdir -p $(WEB_BUILD)/npm
	@cp platform/web/package.json platform/web/package-lock.json $(WEB_BUILD)/npm/
	@scripts/npm-packages $(WEB_BUILD)/npm

web: deps-web $(WEB_NPM)
	@emcmake cmake -S platform/web -B $(WEB_BUILD) -DCMAKE_RULE_MESSAGES=OFF \
	  -DTONES_WERROR=$(WERROR) -DTONES_HOST_BUILD=$(CURDIR)/$(BUILD) \
	  >$(WEB_BUILD)/configure.log 2>&1 \
	  || { cat $(WEB_BUILD)/configure.log; exit 1; }
	+@$(call QUIET_BUILD,$(WEB_BUILD))

# Serves the page on 127.0.0.1 with the headers it needs, and prints the address
# (another port: make web-run WEB_PORT=8080; 0 takes any free one).
WEB_PORT := 8013
web-run: web
	@python3 platform/web/serve.py $(WEB_BUILD)/site --port $(WEB_PORT)

test-web: web build
	@scripts/run-tests $(WEB_BUILD) "the page in headless Chromium and Firefox"

# Every benchmark, printed as one table.
bench: deps-bench build web
	@python3 bench/run_benchmarks.py --build $(BUILD)

format: configure
	+@cmake --build $(BUILD) --target format -- --no-print-directory

# Every C++ file in the one style, or the files and lines that are not.
format-check: configure
	@echo "== the C++ sources in the style of .clang-format =="
	+@cmake --build $(BUILD) --target format-check -- --no-print-directory

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(WEB_BUILD)
