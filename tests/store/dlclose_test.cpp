// The library opened with dlopen(), queried on a thread, closed while that thread still runs, and
// the thread ending afterwards, over and over: the thread's exit must not run unmapped code, and
// the cycles must not use up the process's thread keys. Links neither the library nor its
// internals: it sees the library only through dlopen().
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

// More cycles than a process has thread keys, so that a key lost per cycle shows.
constexpr int kCycles = PTHREAD_KEYS_MAX + 100;

using GetString = char* (*)(const char*);

TEST(Dlclose, ThreadsThatQueriedOutliveTheLibrary) {
    char root[] = "/tmp/ovel-dlclose-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    setenv("OVEL_DEVICE_ROOT", root, 1);  // an empty device: every query falls back

    for (int cycle = 0; cycle < kCycles; ++cycle) {
        void* library = dlopen(OVEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto get_string =
            reinterpret_cast<GetString>(dlsym(library, "OvelNativeFeature_getString"));
        ASSERT_NE(get_string, nullptr) << dlerror();

        std::mutex mutex;
        std::condition_variable changed;
        bool queried = false;
        bool closed = false;
        std::string answer = "unset";
        // The thread queries, then ends only once the library has been closed.
        std::thread thread([&] {
            answer = get_string("SomeFeatureTagLongerThanAShortString");
            std::unique_lock<std::mutex> lock(mutex);
            queried = true;
            changed.notify_all();
            changed.wait(lock, [&] { return closed; });
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return queried; });
        }
        ASSERT_EQ(dlclose(library), 0);
        {
            std::lock_guard<std::mutex> lock(mutex);
            closed = true;
        }
        changed.notify_all();
        thread.join();
        ASSERT_EQ(answer, "") << "cycle " << cycle;
    }

    pthread_key_t key;
    ASSERT_EQ(pthread_key_create(&key, nullptr), 0) << "the cycles used up the thread keys";
    pthread_key_delete(key);
    rmdir(root);
}

}  // namespace
