/*
 * Runs one function on a thread with a larger stack and blocks until it ends. The caller's Job
 * carries the function in and the result out, with no lock, because the join orders the two
 * threads.
 */
#include "shell/context_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace shell {

namespace {
// Lives on the caller's stack and borrows the body; both outlast the thread because the caller
// joins before returning.
struct Job {
  const std::function<AppContext()>* body;
  std::string name;
  AppContext result;
};

void* thread_main(void* arg) {
  auto* job = static_cast<Job*>(arg);
  // Linux refuses names over 15 bytes outright, so a longer one is cut rather than lost.
  pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
  try {
    job->result = (*job->body)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n", e.what());
    std::fflush(stderr);
    // _Exit runs no destructors or exit handlers.
    std::_Exit(101);
  } catch (...) {
    std::fprintf(stderr, "the generated application context failed during its creation\n");
    std::fflush(stderr);
    std::_Exit(101);
  }
  return nullptr;
}

ThreadStartError start_error(int code) {
  return ThreadStartError(std::string("unable to create thread with 8MiB stack: ") + std::strerror(code));
}
}  // namespace

AppContext run_context_thread(const std::string& thread_name, const std::function<AppContext()>& body) {
  Job job{&body, thread_name, {}};
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) throw start_error(rc);
  if (int rc = pthread_attr_setstacksize(&attr, kContextThreadStack); rc != 0) {
    pthread_attr_destroy(&attr);
    throw start_error(rc);
  }
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &thread_main, &job);
  // A created thread no longer needs the attributes, so they are released before the result is
  // checked.
  pthread_attr_destroy(&attr);
  if (rc != 0) throw start_error(rc);
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace shell
