# The libraries of src/lib, their levels and the dependency check.
#
# Each library compiles one folder of src/lib (or named files of one) and
# stands at a level: it may link only libraries of lower levels, apart from
# the ties of one level that DP_TIES lists. Its headers are reachable through
# an include root of its own, dp_include/<library>/<folder>/ in the build
# directory (links to the headers, so that "io/io.h" is spelt as in the
# tree): the library's own files see it, and so does every target that links
# the library, and no other. Links between the libraries are PRIVATE, so a
# header of a library is reachable only through a declared link to it.
#
# Every build then runs cmake/check_deps.sh on a manifest of every library and
# program: their object code, links, level, ties, the headers they own and the
# compiler's dependency files (-MD) of their objects. It fails when a target
# uses (by symbol or by any header the compiler read) a library it does not
# link, links one it does not use, links one of its own level or above that
# is not a tie, includes a header no library owns, or when the edge table of
# DP_DEPS_DOC differs from the links.
#
# Before including: DP_LIB_DIR (the libraries' folders), DP_SRC_DIR (the root
# of every compiled file), DP_NM (nm), dp_glob(out dir...) (the platform's
# sources of folders), and optionally DP_DEPS_DOC (a page with the edge
# table). Variables after it: the property DP_LIBS (every library, in order).

set(DP_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/dp_include)
# Stale links of a header that moved or went must not stay reachable.
file(REMOVE_RECURSE ${DP_INCLUDE_ROOT})

# dp_headers(target scope folder header...): the include root of target with
# a link to each header under folder/, its include directory with scope
# (PUBLIC, or INTERFACE for a library without sources).
function(dp_headers target scope dir)
  set(root ${DP_INCLUDE_ROOT}/${target})
  file(MAKE_DIRECTORY ${root}/${dir})
  foreach(h ${ARGN})
    get_filename_component(name ${h} NAME)
    file(CREATE_LINK ${h} ${root}/${dir}/${name} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
  set_property(TARGET ${target} APPEND PROPERTY DP_HEADERS ${ARGN})
endfunction()

# dp_library(name level folder [file...]): the library of src/lib/<folder>
# at <level>. Named files (sources and headers of the folder) make a library
# of those alone, declared before the library of the rest of the folder,
# which then leaves them out. A library without sources is header-only.
function(dp_library name level dir)
  get_property(claimed GLOBAL PROPERTY DP_CLAIMED_${dir})
  if(ARGN)
    set(files "")
    foreach(f ${ARGN})
      list(APPEND files ${DP_LIB_DIR}/${dir}/${f})
    endforeach()
    set_property(GLOBAL APPEND PROPERTY DP_CLAIMED_${dir} ${files})
    set(srcs ${files})
    list(FILTER srcs INCLUDE REGEX "\\.cpp$")
    set(hdrs ${files})
    list(FILTER hdrs INCLUDE REGEX "\\.h$")
  else()
    dp_glob(srcs ${DP_LIB_DIR}/${dir})
    file(GLOB hdrs CONFIGURE_DEPENDS ${DP_LIB_DIR}/${dir}/*.h)
    if(claimed)
      list(REMOVE_ITEM srcs ${claimed})
      list(REMOVE_ITEM hdrs ${claimed})
    endif()
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    dp_headers(${name} PUBLIC ${dir} ${hdrs})
  else()
    add_library(${name} INTERFACE)
    dp_headers(${name} INTERFACE ${dir} ${hdrs})
  endif()
  set_property(TARGET ${name} PROPERTY DP_LEVEL ${level})
  set_property(GLOBAL APPEND PROPERTY DP_LIBS ${name})
endfunction()

# dp_program_headers(target level folder...): a program at <level> owning
# the headers of the folders of DP_SRC_DIR named, each reachable as
# "<folder>/<header>".
function(dp_program_headers target level)
  foreach(dir ${ARGN})
    file(GLOB hdrs CONFIGURE_DEPENDS ${DP_SRC_DIR}/${dir}/*.h)
    dp_headers(${target} PRIVATE ${dir} ${hdrs})
  endforeach()
  set_property(TARGET ${target} PROPERTY DP_LEVEL ${level})
endfunction()

# dp_ties(library...): libraries of one level that may link each other.
function(dp_ties)
  foreach(a ${ARGN})
    set(others ${ARGN})
    list(REMOVE_ITEM others ${a})
    set_property(TARGET ${a} APPEND PROPERTY DP_TIES ${others})
  endforeach()
endfunction()

# dp_deps_check(program...): the manifest and the check target (part of
# `all`). A program's extra object code (a second compile of some of its
# files) comes as the property DP_EXTRA_OBJECTS, with the target holding it.
function(dp_deps_check)
  get_property(libs GLOBAL PROPERTY DP_LIBS)
  set(manifest "")
  set(built "")
  foreach(t ${libs} ${ARGN})
    get_target_property(type ${t} TYPE)
    set(objs "")
    set(srcs "$<TARGET_PROPERTY:${t},SOURCES>")
    if(type STREQUAL "INTERFACE_LIBRARY")
      set(code "")
      set(srcs "")
    elseif(type STREQUAL "EXECUTABLE")
      set(code "$<TARGET_OBJECTS:${t}>")
      set(objs "$<TARGET_OBJECTS:${t}>")
      list(APPEND built ${t})
    else()
      set(code "$<TARGET_FILE:${t}>")
      set(objs "$<TARGET_OBJECTS:${t}>")
      list(APPEND built ${t})
    endif()
    get_target_property(extra ${t} DP_EXTRA_OBJECTS)
    if(extra)
      string(APPEND code ";$<TARGET_OBJECTS:${extra}>")
      string(APPEND objs ";$<TARGET_OBJECTS:${extra}>")
      string(APPEND srcs ";$<TARGET_PROPERTY:${extra},SOURCES>")
    endif()
    get_target_property(level ${t} DP_LEVEL)
    get_target_property(ties ${t} DP_TIES)
    if(NOT ties)
      set(ties "")
    endif()
    get_target_property(hdrs ${t} DP_HEADERS)
    if(NOT hdrs)
      set(hdrs "")
    endif()
    # The compiler's dependency file of each object (<object>.d), whose
    # relative paths are relative to the directory the compiler ran in.
    set(deps "")
    if(objs)
      set(deps "$<JOIN:${objs},.d;>.d")
    endif()
    string(APPEND manifest
      "${t}\t${code}\t$<TARGET_PROPERTY:${t},LINK_LIBRARIES>\t${srcs}\t${level}\t${ties}\t${hdrs}\t${deps}\t$<TARGET_PROPERTY:${t},BINARY_DIR>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/dp_deps.manifest CONTENT "${manifest}")
  set(doc "")
  if(DP_DEPS_DOC)
    set(doc ${DP_DEPS_DOC})
  endif()
  set(DP_DEPS_CHECK ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_deps.sh)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/dp_deps.ok
    COMMAND ${DP_DEPS_CHECK} ${DP_NM} ${DP_SRC_DIR} ${CMAKE_BINARY_DIR}/dp_deps.manifest ${doc}
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/dp_deps.ok
    DEPENDS ${built} ${DP_DEPS_CHECK} ${CMAKE_BINARY_DIR}/dp_deps.manifest ${doc}
    COMMENT "Checking the declared library dependencies"
    VERBATIM)
  add_custom_target(dp_deps_check ALL DEPENDS ${CMAKE_BINARY_DIR}/dp_deps.ok)
endfunction()
