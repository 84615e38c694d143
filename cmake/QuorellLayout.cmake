# Where the program lies on a machine, relative to the platform root ("/" on a real machine).
# `DESTDIR=ROOT cmake --install BUILD` lays out exactly this tree under ROOT, and the programs run
# against it with QUORELL_PLATFORM_ROOT=ROOT. The code learns these folders from the generated
# platform/layout_config.h, so the build and the program never disagree.

# The agent's install folder ("InstallPath"): data, log, settings, language resources, converter.
set(QUORELL_INSTALL_DIR "/opt/tarvik/krt-agent")

# The agent's binary folder ("InstallBinPath"): the native-architecture folder of the install
# folder, where the agent's programs and this viewer lie.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(QUORELL_ARCH_SUBDIR "bin/ARM64")
else()
  set(QUORELL_ARCH_SUBDIR "bin/x64")
endif()
set(QUORELL_BIN_DIR "${QUORELL_INSTALL_DIR}/${QUORELL_ARCH_SUBDIR}")

# The registry stand-in: one INI file per hive.
set(QUORELL_REGISTRY_DIR "/etc/tarvik/registry")

# The machine-wide run directory: lock files of named mutexes, mailslot and pipe sockets.
set(QUORELL_RUN_DIR "/run/tarvik")

# The agent-sim stand-ins (agent-sim and the pipe servers it starts from its own folder) ship in a
# package of their own and never lie in the agent's program folder.
set(QUORELL_AGENT_SIM_DIR "/usr/lib/quorell-agent-sim")
