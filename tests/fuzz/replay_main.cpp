// Runs a fuzzer's inputs once each, for builds without libFuzzer: every file in the
// directories (or the files) named on the command line, so the seeds and any input a fuzzer
// once found stay checked by the ordinary test run, under the sanitizers too.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::filesystem::path> inputs_named(int count, char** names) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 0; i < count; ++i) {
    const std::filesystem::path name(names[i]);
    if (!std::filesystem::is_directory(name)) {
      inputs.push_back(name);
      continue;
    }
    for (const auto& entry : std::filesystem::directory_iterator(name)) {
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::filesystem::path> inputs = inputs_named(argc - 1, argv + 1);
  for (const std::filesystem::path& input : inputs) {
    std::ifstream file(input, std::ios::binary);
    const std::vector<uint8_t> data{std::istreambuf_iterator<char>(file), {}};
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  printf("%zu inputs ran\n", inputs.size());
  return inputs.empty() ? 1 : 0;
}
