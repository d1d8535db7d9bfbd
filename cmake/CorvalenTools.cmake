# A compiler cache and a fast linker, where the machine has them; a build
# without them is the same build, only slower.
#
# ccache: a fresh clone, a second configuration directory or a branch switched
# back compiles from the cache. Paths under the source tree are made relative
# (CCACHE_BASEDIR, and the prefix map for __FILE__ and the debug information),
# so that a clone in another folder, as CI makes, finds what an earlier one
# stored. The sloppiness is what the precompiled headers need to be cached.
# A launcher given on the command line is kept, or wrapped the same way when
# it is ccache.
option(CORVALEN_CCACHE "Compile through ccache when it is installed" ON)
option(CORVALEN_FAST_LINKER "Link with mold, or lld, when one is installed" ON)

if(CORVALEN_CCACHE)
  find_program(CCACHE_EXECUTABLE ccache)
  find_program(ENV_EXECUTABLE env)
  set(launcher "${CMAKE_CXX_COMPILER_LAUNCHER}")
  if(CCACHE_EXECUTABLE AND ENV_EXECUTABLE AND (NOT launcher OR launcher MATCHES "(^|/)ccache$"))
    if(launcher)
      set(CCACHE_EXECUTABLE "${launcher}")
    endif()
    set(CMAKE_CXX_COMPILER_LAUNCHER ${ENV_EXECUTABLE} "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}"
        "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime" ${CCACHE_EXECUTABLE})
  endif()
  add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")
endif()

if(CORVALEN_FAST_LINKER)
  find_program(MOLD_EXECUTABLE mold)
  find_program(LLD_EXECUTABLE ld.lld)
  if(MOLD_EXECUTABLE)
    add_link_options(-fuse-ld=mold)
  elseif(LLD_EXECUTABLE)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
