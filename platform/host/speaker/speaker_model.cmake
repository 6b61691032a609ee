# The emulated PC speaker's pure part: the channel-2 model, band-limited steps, the renderer
# in sample time and the block timeline. It knows no platform: the Linux build links it
# under its sound output (and tests and benchmarks alone), the page's build into its audio
# worklet, so both play the very same samples.
add_library(tones_speaker_model STATIC
  ${CMAKE_CURRENT_LIST_DIR}/pc_speaker_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/band_limited_steps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/speaker_renderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/block_timeline.cpp)
target_link_libraries(tones_speaker_model PRIVATE tones_warnings tones_sanitizers)
