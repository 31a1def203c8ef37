// Writes the model files network_reference.py reads: FOLDER/float32.bin and
// FOLDER/int8.bin, the tiny model the network tests load, in each storage.
#include <cstdio>
#include <fstream>

#include "support/network_reference.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_reference_models FOLDER\n");
    return 2;
  }
  for (const auto& [name, storage] : brevane::testing::kReferenceStorages) {
    std::ofstream out(std::string(argv[1]) + "/" + name + ".bin", std::ios::binary);
    if (!(out << brevane::testing::referenceModel(storage))) return 1;
  }
  return 0;
}
