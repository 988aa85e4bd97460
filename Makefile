# The README's two commands. Both install what they need first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# What `make run` builds: the program and the two media modules it loads, nothing else (the
# tests and benchmarks come with `make test`).
RUN_TARGETS := quendra quendra_pages quendra_vision

.PHONY: run test deps configure build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS)
	$(BUILD)/src/app/quendra

test: build
	scripts/with-keyring ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
