# Two entry points do all the set-up on a fresh Debian machine:
#   make run    installs what is missing, builds, and starts Quillet with its debug console
#   make test   installs what is missing, builds, and runs every test
BUILD ?= build
SAN_BUILD ?= build-sanitize
TSAN_BUILD ?= build-tsan
RELEASE_BUILD ?= build-release
DEBUG_BUILD ?= build-debug
JOBS ?= $(shell nproc)
ARGS ?= -c -v

.PHONY: deps configure build run test release debug memcheck sanitize tsan clean

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/app/quillet $(ARGS)

test: build
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

# The build type a user picks first: fully optimised, where the compiler's warnings differ.
release: deps
	@cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	@cmake --build $(RELEASE_BUILD) -j $(JOBS)
	@ctest --test-dir $(RELEASE_BUILD) -j $(JOBS) --output-on-failure

# The build without NDEBUG: assertions and the main-thread checks of the DL modules are
# on only here.
debug: deps
	@cmake -S . -B $(DEBUG_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug
	@cmake --build $(DEBUG_BUILD) -j $(JOBS)
	@ctest --test-dir $(DEBUG_BUILD) -j $(JOBS) --output-on-failure

# The MP3 decoder is a system library that the sanitizers do not instrument: memcheck
# watches its reads while it decodes damaged files.
MEMCHECK_TESTS = SoundVoiceTest.RandomBytes*:SoundVoiceTest.Mp3Cut*:SoundVoiceTest.CorruptFrame*:SoundPlayerTest.DamagedMp3s*
memcheck: build
	@valgrind --quiet --error-exitcode=9 $(BUILD)/tests/app_tests --gtest_filter='$(MEMCHECK_TESTS)'

sanitize: deps
	@cmake -S . -B $(SAN_BUILD) -G Ninja -DQUILLET_SANITIZE=ON -DQUILLET_BUILD_BENCH=OFF
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@ctest --test-dir $(SAN_BUILD) -j $(JOBS) --output-on-failure

tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DQUILLET_TSAN=ON -DQUILLET_BUILD_BENCH=OFF
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	@ctest --test-dir $(TSAN_BUILD) -j $(JOBS) --output-on-failure

clean:
	rm -rf $(BUILD) $(RELEASE_BUILD) $(DEBUG_BUILD) $(SAN_BUILD) $(TSAN_BUILD)
