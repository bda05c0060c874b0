// Stands in for the C library's dynamic loader in statically linked programs. SQLite can load
// extensions at run time, which a static program cannot do (and the stand-in never asks for);
// the link sends SQLite's calls here (-Wl,--wrap=dlopen,...), so they fail cleanly instead of
// pulling in a loader that needs the very shared libraries a static link leaves out.
extern "C" {

void* __wrap_dlopen(const char*, int) {
    return nullptr;
}

void* __wrap_dlsym(void*, const char*) {
    return nullptr;
}

int __wrap_dlclose(void*) {
    return 0;
}

char* __wrap_dlerror() {
    static char text[] = "this program cannot load shared libraries";
    return text;
}

}  // extern "C"
