#include "main.h"

int main(int argc, char** argv) { return anvilo::startApp(argc, argv); }
