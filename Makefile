# The two commands of the README: `make run` and `make test`. Both set the machine up first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup page build run test test-unit test-page test-e2e bench clean

all: build

setup:
	@scripts/setup

page: setup
	npm run --silent build

build: page
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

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
	bench/backup $(BUILD)

clean:
	rm -rf $(BUILD) ui-dist
