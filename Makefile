# The two commands of the README. Both install what is missing first, then build.
BUILD      ?= build
ASAN_BUILD ?= build-asan
PACKAGE_BUILD ?= build-package
JOBS       ?= $(shell nproc)
MAKEFLAGS  += --no-print-directory

.PHONY: setup build run test bench package clean sample-postgres

setup:
	@bash scripts/setup.sh

# <folder> [cmake options]: configures and builds that folder.
configure_and_build = cmake -S . -B $(1) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(2) >/dev/null && cmake --build $(1) -j $(JOBS)

# <shell variable> <folder> [cmake options]: builds that folder and runs CTest there; sets the variable to the verdict.
suite = if ! { $(call configure_and_build,$(2),$(3)); }; then $(1)="FAILED (build)"; \
	elif ! (cd $(2) && ctest --output-on-failure -j $(JOBS)); then $(1)="FAILED (tests)"; else $(1)=passed; fi

# Only the program and its sample database, quietly: nothing but the compiler's lines when something
# changed. The first start makes the user's copy of the sample, found in build/share/ as an installed
# program finds it in /usr/share/.
build: setup
	@[ -x $(BUILD)/bin/shoal ] || echo "Building Shoal in $(BUILD)/ (the first build takes a few minutes)"
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target shoal sample_database

run: build
	@XDG_DATA_DIRS="$(abspath $(BUILD))/share:$${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" $(BUILD)/bin/shoal

# The whole suite twice: in the normal build, then built under AddressSanitizer (with LeakSanitizer)
# and UndefinedBehaviorSanitizer, where any report fails its test. The second runs even when the first
# fails; one verdict for each at the end, and either failing fails `make test`.
test:
	@bash scripts/setup.sh --tests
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
	@bash scripts/setup.sh --sample-postgres
	@bash data/load-sample-postgres.sh "$(CONNINFO)"

bench:
	@bash scripts/setup.sh --bench
	@$(call configure_and_build,$(BUILD))
	@bash bench/run.sh $(BUILD)

# A Debian package of the installed program (prefix /usr, no tests, Debian's hardening flags), then
# lintian's verdict on it.
package:
	@bash scripts/setup.sh --package
	@export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" >/dev/null
	@cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	@cd $(PACKAGE_BUILD) && cpack -G DEB >/dev/null
	@ls $(PACKAGE_BUILD)/shoal_*.deb
	@lintian --info $(PACKAGE_BUILD)/shoal_*.deb

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(PACKAGE_BUILD)
