// A test binary linked with count_new.cc counts every allocation made through operator new.
#pragma once

// How many allocations operator new has made in this process so far.
long news_so_far();
