// Worker threads over their own io_contexts. A handler that throws is logged
// and its worker goes on running the rest.
#include "net/runtime.hpp"

#include <pthread.h>
#include <sched.h>

#include <exception>
#include <string>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "support/log.hpp"

namespace orvel::net {

namespace asio = boost::asio;

std::size_t processor_count() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

// An io_context whose queued handlers can be destroyed before the context
// itself, once every worker has stopped.
struct Runtime::Context : asio::io_context {
  Context() : asio::io_context(1) {}
  using asio::io_context::shutdown;
};

struct Runtime::Worker {
  explicit Worker(asio::io_context& context) : guard(asio::make_work_guard(context)) {}
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  std::thread thread;
};

namespace {

void run_worker(asio::io_context& context, std::size_t index) {
  const std::string name = "orvel-net-" + std::to_string(index);
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  for (;;) {
    try {
      context.run();
      return;
    } catch (const std::exception& e) {
      log::error("orvel_net", "worker task failed", {log::display("error", e.what())});
    } catch (...) {
      log::error("orvel_net", "worker task failed", {log::display("error", "unknown exception")});
    }
  }
}

}  // namespace

Runtime::Runtime(std::size_t workers) {
  if (workers == 0) workers = 1;
  contexts_.reserve(workers);
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    // One thread runs each context: the hint of one runner lets Asio skip
    // the locking that several would need.
    contexts_.push_back(std::make_unique<Context>());
    // A context opens its event descriptors when its first timer or socket
    // needs them. Opened here, so that running out of descriptors later
    // fails only the accept or connection that wanted one, never a timer of
    // a running task.
    { asio::steady_timer opens_reactor(*contexts_.back()); }
    workers_.push_back(std::make_unique<Worker>(*contexts_.back()));
  }
  for (std::size_t i = 0; i < workers; ++i) {
    workers_[i]->thread = std::thread(run_worker, std::ref(*contexts_[i]), i);
  }
}

Runtime::~Runtime() {
  stop();
  workers_.clear();
  while (!contexts_.empty()) contexts_.pop_back();
}

asio::io_context& Runtime::context(std::size_t index) noexcept { return *contexts_[index % contexts_.size()]; }

asio::io_context& Runtime::next_context() noexcept {
  return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
}

void Runtime::stop() {
  for (auto& worker : workers_) worker->guard.reset();
  for (auto& context : contexts_) context->stop();
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
  // Every context is still alive while the tasks of any of them are
  // destroyed: a task may own a socket or timer of another context.
  for (auto& context : contexts_) context->shutdown();
}

}  // namespace orvel::net
