#pragma once
// Files of a share that were encrypted with another password than the share's. Their decryptions
// do not wait for the user on a task thread: each steps aside and is parked here, and one thread
// asks the user, one share at a time. An answer becomes the share's password only once it opens
// one of the parked files; the share is then scanned again and the parked files are decrypted.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/beneath.h"

namespace quorvane {

class IShowMessage;
class PromptWithdrawal;

// A decryption that met the wrong password and waits for the answer.
struct WaitingDecryption {
    std::string fileName;         // the working name, as the share's list records it
    platform::RootedPath source;  // the exchange file
    std::string shownPath;        // the working file as the prompt shows it
};

class CPasswordRequests {
  public:
    // What the requests need of the rest of the program; tests give their own.
    struct Hooks {
        // The share's password now; none when the share is gone.
        std::function<std::optional<std::string>(int shareId)> currentPassword;
        // CFileObjEncryption::CheckPassword: whether a password opens an encrypted file.
        std::function<int(const platform::RootedPath& source, const std::string& password)> checkPassword;
        // Stores the share's new password.
        std::function<void(int shareId, const std::string& password)> storePassword;
        // The parked files may be decrypted now (or the share's password is unchanged and they are
        // to be looked at again): the share is scanned again.
        std::function<void(int shareId)> retry;
        // The user gave no password: the file is listed as an error and recorded as failed.
        std::function<void(int shareId, const WaitingDecryption& file)> fail;
        std::function<std::shared_ptr<IShowMessage>()> sink;
        // The code page in which the share's password is typed; none: the program's.
        std::function<int(int shareId)> codePage;
    };

    // The engine's hooks.
    CPasswordRequests();
    explicit CPasswordRequests(Hooks hooks);
    // Stops.
    ~CPasswordRequests();
    CPasswordRequests(const CPasswordRequests&) = delete;
    CPasswordRequests& operator=(const CPasswordRequests&) = delete;

    enum class Step {
        Wait,      // parked: leave the file pending, it is taken up again after the answer
        TryAgain,  // the share has another password by now: try that one (given back in `password`)
        Fail,      // the user declined to give one for this password: the file failed
    };
    // A decryption of `file` with `password` met a file under another password.
    Step StepAside(int shareId, std::string& password, WaitingDecryption file);
    // True when the share's decryptions with `password` wait for an answer.
    bool IsWaiting(int shareId, const std::string& password) const;
    // The parked files of the share (none when it has no request).
    std::size_t WaitingCount(int shareId) const;
    // Forgets the share's request; a question open for it is withdrawn. Its files stay pending.
    void Withdraw(int shareId);
    // After a declined question the share's files under the same password fail without a new
    // question; a full scan of the share (the user asks to try again) asks anew.
    void ForgetDeclined(int shareId);
    // Withdraws the open question, forgets every request and ends the thread. Requests made later
    // start it again.
    void Stop();

  private:
    struct Request {
        std::string password;                            // the share's password that failed
        std::map<std::string, WaitingDecryption> files;  // by working name
        std::vector<std::string> order;                  // names in the order they came
        std::string hint;                                // why the last answer was not taken
    };
    struct Open {
        int shareId = -1;
        std::shared_ptr<PromptWithdrawal> withdrawal;
    };

    void Run();
    // One question and what its answer leads to. Called with `lock` held; returns with it held.
    void Ask(std::unique_lock<std::mutex>& lock, int shareId);
    void DropLocked(int shareId);

    Hooks m_hooks;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<int, Request> m_requests;
    std::deque<int> m_queue;                // shares with a request, in the order they came
    std::map<int, std::string> m_declined;  // per share: the password the user gave none for
    Open m_open;
    bool m_stopping = false;
    std::thread m_thread;
};

// The process-wide requests.
CPasswordRequests& PasswordRequests();

}  // namespace quorvane
