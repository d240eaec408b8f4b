// include-layers [ROOT]: prints the include graph of the sources by layer and
// fails on an include that runs up a layer, between the formats, in a circle
// or to a file that is not there.
#include <iostream>

#include "tools/include_layers_lib.h"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::cerr << "usage: include-layers [ROOT]\n";
    return 2;
  }
  return RunIncludeLayers(argc == 2 ? argv[1] : ".", std::cout);
}
