// natjoin INPUT OUTPUT: joins the tables of INPUT and writes them, with the
// joined table "result", to OUTPUT.
#include "natjoin.h"

int main(int argc, char** argv) { return natjoin::run(argc, argv); }
