/*
 * Hands the command line to pcp_pack_main and returns its exit code unchanged.
 */
#include "tools/pcp_pack/pcp_pack.h"

int main(int argc, char** argv) {
    return pcp_pack_main(argc, argv);
}
