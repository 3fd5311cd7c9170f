# The two commands of the README. Both install what is missing first, then build.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)

.PHONY: setup setup-tests build run test bench clean sample-postgres

setup:
	@bash scripts/setup.sh

setup-tests:
	@bash scripts/setup.sh --tests

# <folder> [cmake options]: configures and builds that folder.
configure_and_build = cmake -S . -B $(1) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(2) >/dev/null && cmake --build $(1) -j $(JOBS)

# <shell variable> <folder> [cmake options]: builds that folder and runs CTest there; sets the variable to the verdict.
suite = if ! { $(call configure_and_build,$(2),$(3)); }; then $(1)="FAILED (build)"; \
	elif ! (cd $(2) && ctest --output-on-failure -j $(JOBS)); then $(1)="FAILED (tests)"; else $(1)=passed; fi

build: setup
	@$(call configure_and_build,$(BUILD))

# Creates the sample database only when it does not exist yet: it may hold the user's edits.
run: build
	@bash data/make-sample-db.sh
	@$(BUILD)/bin/shoal

# The whole suite twice: in the normal build, then built under AddressSanitizer (with LeakSanitizer)
# and UndefinedBehaviorSanitizer, where any report fails its test. The second runs even when the first
# fails; one verdict for each at the end, and either failing fails `make test`.
test: setup-tests
	@$(call suite,normal,$(BUILD)); \
	$(call suite,sanitized,$(ASAN_BUILD),-DSHOAL_SANITIZE=ON); \
	echo; \
	echo "make test: the suite in $(BUILD)/: $$normal"; \
	echo "make test: the suite under ASan, LSan and UBSan in $(ASAN_BUILD)/: $$sanitized"; \
	[ "$$normal" = passed ] && [ "$$sanitized" = passed ]

# The sample tables into a PostgreSQL database that has none of them yet (nothing is ever dropped):
#   make sample-postgres CONNINFO="dbname=fish host=/var/run/postgresql"
sample-postgres:
	@[ -n "$(CONNINFO)" ] || { echo 'usage: make sample-postgres CONNINFO="dbname=... [host=... port=... user=...]"' >&2; exit 2; }
	@bash data/load-sample-postgres.sh "$(CONNINFO)"

bench: build
	@bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
