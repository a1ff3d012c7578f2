#include <string>
#include <vector>

#include "platform/addrmf/addrmf.h"

int main(int argc, char** argv) { return addrmf::run(std::vector<std::string>(argv, argv + argc)); }
