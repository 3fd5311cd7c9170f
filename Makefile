# The two commands of the README. Both install what is missing first, then build.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: setup build run test bench clean

setup:
	@bash scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Creates the sample database only when it does not exist yet: it may hold the user's edits.
run: build
	@bash data/make-sample-db.sh
	@$(BUILD)/bin/shoal

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
