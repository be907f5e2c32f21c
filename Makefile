# The two commands of the README: `make run` and `make test`. Both set the machine up first.
BUILD ?= build
JOBS ?= $(shell nproc)

PREFIX ?= /usr/local
STAMPS := $(BUILD)/stamps

SANITIZE_BUILD ?= build-sanitize

.PHONY: all setup page build tests run test test-unit test-page test-e2e test-sanitize bench install clean

all: build

# The set-up and the page build run only when their inputs changed since they last ran, so
# an edit of the core rebuilds only the core.
PAGE_INPUTS := $(shell find ui -type f 2>/dev/null) vite.config.ts tsconfig.json tsconfig.node.json \
	package.json package-lock.json src/config/command_contract.json scripts/page_contract.mjs

$(STAMPS)/setup: scripts/setup package-lock.json
	@scripts/setup
	@mkdir -p $(STAMPS) && touch $@

$(STAMPS)/page: $(STAMPS)/setup $(wildcard $(PAGE_INPUTS))
	npm run --silent build
	@touch $@

setup: $(STAMPS)/setup
page: $(STAMPS)/page

# The program alone; the test programs and the benchmarks are built by the targets that run them.
build: $(STAMPS)/page
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# Every test program: the C++ tests and the update programs the end-to-end tests start.
tests: build
	cmake --build $(BUILD) --target tests -j $(JOBS)

# Installs the program, its desktop entry, icons and AppStream metadata under PREFIX.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

run: build
	$(BUILD)/quillharbor

test: tests
	$(MAKE) --no-print-directory test-unit test-page test-e2e

test-unit: tests
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-page:
	npm test --silent

test-e2e: tests
	e2e/run $(BUILD)/quillharbor

# The C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer, in a build folder of
# their own: the core library and the tests only, every fault fatal. Tests that need a
# display are left out (see tests/CMakeLists.txt).
SANITIZE_OPTIONS := ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
test-sanitize: $(STAMPS)/page
	@test -f $(SANITIZE_BUILD)/CMakeCache.txt || cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQH_SANITIZE=ON >/dev/null
	$(SANITIZE_OPTIONS) cmake --build $(SANITIZE_BUILD) --target tests -j $(JOBS)
	cd $(SANITIZE_BUILD) && $(SANITIZE_OPTIONS) ctest --output-on-failure -j $(JOBS)

bench: build
	cmake --build $(BUILD) --target bench -j $(JOBS)
	bench/all $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) ui-dist
