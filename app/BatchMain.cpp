#include <iostream>
#include <string>
#include <vector>

#include "render/BatchCommand.h"

int main(int argc, char** argv)
{
    return mapotvar::RunBatch(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
