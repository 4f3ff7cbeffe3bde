// A preloaded library that gives the threads a program cannot join (those started detached, as
// Qt starts its own) the latest end they can have: once its start routine has returned, each
// such thread waits two seconds before its thread-local teardown. A thread key deleted meanwhile
// while a thread so held still has a value under it is one whose destructor that thread will
// never run (what it frees there is lost); the shim says so:
//   thread end shim: thread ID (NAME) was still ending when key K was deleted
// then lets those threads end and waits for them, so that a leak checker at exit sees what they
// left behind. It says "thread end shim: loaded" when the program starts.
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A thread the shim started, held at its end.
struct Record {
    long tid = 0;
    char name[32] = "";
    std::vector<pthread_key_t> keys;  // with a value now
    bool held = false;
};

pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_released = PTHREAD_COND_INITIALIZER;
unsigned g_deletions = 0;                // keys deleted so far; guarded by g_mutex
std::vector<Record*>* g_held = nullptr;  // guarded by g_mutex
__thread Record* t_record = nullptr;

template <typename F>
F Real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

struct Start {
    void* (*routine)(void*);
    void* arg;
};

void* HeldAtItsEnd(void* p) {
    const Start start = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    Record record;
    record.tid = syscall(SYS_gettid);
    t_record = &record;
    void* result = start.routine(start.arg);
    if (FILE* comm = fopen("/proc/thread-self/comm", "r")) {
        if (fgets(record.name, sizeof record.name, comm))
            record.name[strcspn(record.name, "\n")] = '\0';
        fclose(comm);
    }
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 2;
    pthread_mutex_lock(&g_mutex);
    if (!g_held) g_held = new std::vector<Record*>;
    record.held = true;
    g_held->push_back(&record);
    const unsigned seen = g_deletions;
    while (g_deletions == seen)
        if (pthread_cond_timedwait(&g_released, &g_mutex, &until) != 0) break;
    g_held->erase(std::find(g_held->begin(), g_held->end(), &record));
    record.held = false;
    t_record = nullptr;
    pthread_mutex_unlock(&g_mutex);
    return result;
}

__attribute__((constructor)) void Loaded() { fputs("thread end shim: loaded\n", stderr); }

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*routine)(void*), void* arg) {
    static const auto real =
        Real<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
    int detached = PTHREAD_CREATE_JOINABLE;
    if (attr) pthread_attr_getdetachstate(attr, &detached);
    if (detached != PTHREAD_CREATE_DETACHED) return real(thread, attr, routine, arg);
    auto* start = new Start{routine, arg};
    const int err = real(thread, attr, HeldAtItsEnd, start);
    if (err != 0) delete start;
    return err;
}

extern "C" int pthread_setspecific(pthread_key_t key, const void* value) {
    static const auto real = Real<int (*)(pthread_key_t, const void*)>("pthread_setspecific");
    if (Record* r = t_record) {
        pthread_mutex_lock(&g_mutex);
        const auto at = std::find(r->keys.begin(), r->keys.end(), key);
        if (value && at == r->keys.end()) r->keys.push_back(key);
        if (!value && at != r->keys.end()) r->keys.erase(at);
        pthread_mutex_unlock(&g_mutex);
    }
    return real(key, value);
}

extern "C" int pthread_key_delete(pthread_key_t key) {
    static const auto real = Real<int (*)(pthread_key_t)>("pthread_key_delete");
    const int result = real(key);
    std::vector<long> ending;
    pthread_mutex_lock(&g_mutex);
    for (const Record* r : g_held ? *g_held : std::vector<Record*>()) {
        if (std::find(r->keys.begin(), r->keys.end(), key) == r->keys.end()) continue;
        ending.push_back(r->tid);
        fprintf(stderr,
                "thread end shim: thread %ld (%s) was still ending when key %u was deleted\n",
                r->tid, r->name, key);
    }
    // The threads that needed the key end now, before whatever the program does next.
    if (!ending.empty()) {
        ++g_deletions;
        pthread_cond_broadcast(&g_released);
    }
    pthread_mutex_unlock(&g_mutex);
    for (long tid : ending) {
        const std::string task = "/proc/self/task/" + std::to_string(tid);
        struct stat st {};
        for (int i = 0; i < 2000 && stat(task.c_str(), &st) == 0; ++i) usleep(1000);
    }
    return result;
}
