// trackjoin: joins the first video track of one WebM file and the first audio
// track of another into a new WebM file, without re-encoding.
#include <cstdio>

#include "run.h"

int main(int argc, char** argv) { return trackjoin::Run(argc, argv, stdout); }
