// The admission semaphore: a counting semaphore whose permits are only ever taken without
// waiting. A permit holds its own shared reference to the semaphore and gives its unit back
// when it is destroyed, on whichever thread lets go of it last. Thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace tavik {

class AdmissionSemaphore;

// One unit taken from a semaphore; move-only; returns its unit when destroyed.
class AdmissionPermit {
  public:
    AdmissionPermit(AdmissionPermit&&) noexcept = default;
    AdmissionPermit& operator=(AdmissionPermit&& other) noexcept {
        if (this != &other) {
            release();
            semaphore_ = std::move(other.semaphore_);
        }
        return *this;
    }
    AdmissionPermit(const AdmissionPermit&) = delete;
    AdmissionPermit& operator=(const AdmissionPermit&) = delete;
    ~AdmissionPermit() { release(); }

  private:
    friend class AdmissionSemaphore;
    explicit AdmissionPermit(std::shared_ptr<AdmissionSemaphore> semaphore)
        : semaphore_(std::move(semaphore)) {}
    inline void release();

    std::shared_ptr<AdmissionSemaphore> semaphore_;
};

class AdmissionSemaphore : public std::enable_shared_from_this<AdmissionSemaphore> {
  public:
    static std::shared_ptr<AdmissionSemaphore> create(std::size_t permits) {
        return std::shared_ptr<AdmissionSemaphore>(new AdmissionSemaphore(permits));
    }

    // Takes one permit now, or returns nothing at once when none is free.
    std::optional<AdmissionPermit> try_acquire() {
        std::size_t free = free_.load(std::memory_order_relaxed);
        while (free != 0) {
            if (free_.compare_exchange_weak(free, free - 1, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
                return AdmissionPermit(shared_from_this());
            }
        }
        return std::nullopt;
    }

    // Permits free at this moment.
    std::size_t available() const { return free_.load(std::memory_order_acquire); }

  private:
    friend class AdmissionPermit;
    explicit AdmissionSemaphore(std::size_t permits) : free_(permits) {}
    void give_back() { free_.fetch_add(1, std::memory_order_release); }

    std::atomic<std::size_t> free_;
};

inline void AdmissionPermit::release() {
    if (semaphore_) {
        semaphore_->give_back();
        semaphore_.reset();
    }
}

// The shared handle on one permit that travels with a sync request: the request, the handler
// and the sync task each hold a copy; the permit returns when the last copy goes.
using PermitHandle = std::shared_ptr<AdmissionPermit>;

}  // namespace tavik
