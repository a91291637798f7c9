# SPDX-License-Identifier: MIT
# Sources a library needs at run time, built into it so that nothing is
# read from files when it runs. Each call puts a generated header into
# <build>/embedded/ and that folder on the target's private include path.
# A folder may embed into a target made in another folder (each backend's
# folder into kiv_x32): its rules then run as a target of their own that
# the library waits for, since a custom command's output is built only for
# targets of the folder that declares it.

# kiv_embed_outputs(target output...): makes `target` build the outputs.
function(kiv_embed_outputs target)
  get_target_property(target_dir ${target} SOURCE_DIR)
  if(target_dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    target_sources(${target} PRIVATE ${ARGN})
  else()
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(MAKE_C_IDENTIFIER "${target}_embedded_${folder}" rules)
    if(NOT TARGET ${rules})
      add_custom_target(${rules})
      add_dependencies(${target} ${rules})
    endif()
    target_sources(${rules} PRIVATE ${ARGN})
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# kiv_embed_text(target SYMBOL file): the file's text as `SYMBOL`, in
# "embedded/<file name>.h".
function(kiv_embed_text target symbol file)
  get_filename_component(source ${file} ABSOLUTE)
  get_filename_component(name ${file} NAME)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.h)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${source} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    COMMENT "Embedding ${name}"
    VERBATIM)
  kiv_embed_outputs(${target} ${output})
endfunction()

# kiv_embed_spirv(target shader... [INCLUDES dir...]): each GLSL shader
# compiled for Vulkan 1.1 by glslc (KIV_GLSLC, found with the Vulkan backend) into
# "embedded/<shader file name>.spv.inc", a braced list of 32-bit words to
# initialise an array with. glslc writes which files the shader included,
# so editing one rebuilds it.
function(kiv_embed_spirv target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "INCLUDES")
  set(include_flags)
  set(outputs)
  foreach(dir IN LISTS arg_INCLUDES)
    list(APPEND include_flags -I ${dir})
  endforeach()
  foreach(shader IN LISTS arg_UNPARSED_ARGUMENTS)
    get_filename_component(source ${shader} ABSOLUTE)
    get_filename_component(name ${shader} NAME)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.spv.inc)
    add_custom_command(OUTPUT ${output}
      COMMAND ${KIV_GLSLC} --target-env=vulkan1.1 -O -Werror -mfmt=c ${include_flags}
              -MD -MF ${output}.d -MT ${output} -o ${output} ${source}
      DEPENDS ${source}
      DEPFILE ${output}.d
      COMMENT "Compiling ${name} to SPIR-V"
      VERBATIM)
    list(APPEND outputs ${output})
  endforeach()
  kiv_embed_outputs(${target} ${outputs})
endfunction()
