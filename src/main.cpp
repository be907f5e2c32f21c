#include "lib.h"

int main(int argc, char** argv) { return quillharbor::run(argc, argv, quillharbor::config::packed_page()); }
