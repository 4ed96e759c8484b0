#include "app/main.h"

int main(int argc, char** argv) { return lanwo::app::runMain(argc, argv); }
