// The scenario build's libKestroSDK under the library's name: it only builds the world when it
// loads. The library's objects and the kit live in a shared object this one depends on, so the
// dynamic loader has run all of their initialisers before this one, whatever order the objects
// were linked in.

extern "C" void kx_sim_load_world();

namespace {

__attribute__((constructor)) void LoadWorld() {
    kx_sim_load_world();
}

}  // namespace
