#pragma once

namespace quorvane {

// Long operations poll this between chunks; a null pointer means never interrupted.
class IInterrupted {
  public:
    virtual ~IInterrupted() = default;
    virtual bool IsInterrupted() const = 0;
};

inline bool IsStopRequested(const IInterrupted* interrupter) {
    return interrupter != nullptr && interrupter->IsInterrupted();
}

}  // namespace quorvane
