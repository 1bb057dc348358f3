// One thread and one libcurl multi handle for the transfers of every scrape target.
#include "scrape_transfers.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "prometheus_module.h"

namespace {

// One transfer handed over by a scraper thread, which waits on it until `done`.
struct Transfer {
  CURL* easy;
  CURLcode result = CURLE_OK;
  bool done = false;
  std::mutex lock;
  std::condition_variable finished;
};

void Finish(Transfer* t, CURLcode result) {
  std::lock_guard<std::mutex> g(t->lock);
  t->result = result;
  t->done = true;
  t->finished.notify_one();
}

class TransferThread {
public:
  ~TransferThread() { close(); }
  // False when the thread cannot run (the caller then transfers on its own).
  bool submit(Transfer* t);
  void close();

private:
  bool start();  // with m_lock held
  void loop();
  void addIncoming();
  void finishCompleted();

  std::mutex m_lock;
  std::vector<Transfer*> m_incoming;  // handed over, not yet added to the multi handle
  bool m_stopping = false;
  CURLM* m_multi = nullptr;  // set and cleared with m_lock held, while no transfer runs
  KvThread* m_thread = nullptr;
};

bool TransferThread::start() {
  m_multi = curl_multi_init();
  if (m_multi == nullptr) return false;
  // The cache must hold an idle connection for every target (libcurl's default limit is four
  // times the transfers running at that moment, which would close most of them).
  long targets = g_prometheus.targets.size();
  curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, std::max(64L, 2 * targets));
  m_thread = ThreadCreateEx([this] { loop(); });
  if (m_thread != nullptr) return true;
  curl_multi_cleanup(m_multi);
  m_multi = nullptr;
  return false;
}

bool TransferThread::submit(Transfer* t) {
  CURLM* multi;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_multi == nullptr && !start()) return false;
    m_incoming.push_back(t);
    multi = m_multi;
  }
  curl_multi_wakeup(multi);
  return true;
}

void TransferThread::addIncoming() {
  std::vector<Transfer*> incoming;
  {
    std::lock_guard<std::mutex> g(m_lock);
    incoming.swap(m_incoming);
  }
  for (Transfer* t : incoming) {
    curl_easy_setopt(t->easy, CURLOPT_PRIVATE, t);
    if (curl_multi_add_handle(m_multi, t->easy) != CURLM_OK) Finish(t, CURLE_FAILED_INIT);
  }
}

void TransferThread::finishCompleted() {
  CURLMsg* msg;
  int left;
  while ((msg = curl_multi_info_read(m_multi, &left)) != nullptr) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    CURLcode result = msg->data.result;  // msg is gone once the handle is removed
    Transfer* t = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &t);
    curl_multi_remove_handle(m_multi, easy);
    if (t != nullptr) Finish(t, result);
  }
}

void TransferThread::loop() {
  while (true) {
    addIncoming();
    int running = 0;
    curl_multi_perform(m_multi, &running);
    finishCompleted();
    {
      std::lock_guard<std::mutex> g(m_lock);
      if (m_stopping && m_incoming.empty() && running == 0) break;
    }
    curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
  }
}

void TransferThread::close() {
  CURLM* multi;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_multi == nullptr) return;
    m_stopping = true;
    multi = m_multi;
  }
  curl_multi_wakeup(multi);
  ThreadJoin(m_thread);
  curl_multi_cleanup(multi);  // closes the kept connections
  std::lock_guard<std::mutex> g(m_lock);
  m_thread = nullptr;
  m_multi = nullptr;
  m_stopping = false;
}

TransferThread s_transfers;

}  // namespace

CURLcode PerformScrapeTransfer(CURL* easy) {
  Transfer t;
  t.easy = easy;
  if (!s_transfers.submit(&t)) return curl_easy_perform(easy);
  std::unique_lock<std::mutex> g(t.lock);
  t.finished.wait(g, [&t] { return t.done; });
  return t.result;
}

void CloseScrapeTransfers() { s_transfers.close(); }
