// Freeing the loaders plugins make. The loader interfaces declare no
// destructor, so a loader is freed with the global operator delete and no
// destructor runs; one loader may be handed out (and registered) under several
// ids, and is freed once.
#pragma once

#include <algorithm>
#include <new>
#include <vector>

template <class Loader>
void vantFreeLoadersOnce(std::vector<Loader*> loaders) {
  std::sort(loaders.begin(), loaders.end());
  loaders.erase(std::unique(loaders.begin(), loaders.end()), loaders.end());
  for (Loader* loader : loaders)
    if (loader) ::operator delete(static_cast<void*>(loader));
}
