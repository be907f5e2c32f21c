# The two commands of the README: `make run` and `make test`. Both set the machine up first.
BUILD ?= build
JOBS ?= $(shell nproc)

PREFIX ?= /usr/local
STAMPS := $(BUILD)/stamps

.PHONY: all setup page build run test test-unit test-page test-e2e bench install clean

all: build

# The set-up and the page build run only when their inputs changed since they last ran, so
# an edit of the core rebuilds only the core.
PAGE_INPUTS := $(shell find ui -type f 2>/dev/null) vite.config.ts tsconfig.json tsconfig.node.json \
	package.json package-lock.json src/config/command_contract.json

$(STAMPS)/setup: scripts/setup package-lock.json
	@scripts/setup
	@mkdir -p $(STAMPS) && touch $@

$(STAMPS)/page: $(STAMPS)/setup $(wildcard $(PAGE_INPUTS))
	npm run --silent build
	@touch $@

setup: $(STAMPS)/setup
page: $(STAMPS)/page

build: $(STAMPS)/page
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# Installs the program, its desktop entry, icons and AppStream metadata under PREFIX.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

run: build
	$(BUILD)/quillharbor

test: build
	$(MAKE) --no-print-directory test-unit test-page test-e2e

test-unit:
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-page:
	npm test --silent

test-e2e:
	e2e/run $(BUILD)/quillharbor

bench: build
	bench/startup $(BUILD)
	bench/data $(BUILD)
	bench/items $(BUILD)
	bench/launcher $(BUILD)
	bench/vault $(BUILD)
	bench/backup $(BUILD)
	bench/reports $(BUILD)

clean:
	rm -rf $(BUILD) ui-dist
