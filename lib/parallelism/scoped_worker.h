#pragma once

// Scoped worker threads: each closure writes only its own slot, and the starter joins it
// before the slot is read, so nothing is locked.

#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/fatal.h"

template <class T>
struct WorkerSlot {
    T value{};
    std::string failure;  // what ended the worker abnormally; empty when it returned
};

// A thread that cannot be started is a broken invariant, never a refusal.
template <class T, class Body>
std::jthread start_worker(WorkerSlot<T>& slot, Body body) {
    try {
        return std::jthread([&slot, body = std::move(body)] {
            try {
                slot.value = body();
            } catch (const std::exception& e) {
                slot.failure = e.what();
            } catch (...) {
                slot.failure = "unknown failure";
            }
        });
    } catch (const std::exception& e) {
        fatal_invariant(std::string("failed to spawn thread: ") + e.what());
    }
}

// Joins and stops the process with "{role}: {failure}" when the worker failed.
template <class T>
T join_worker_or_stop(std::jthread& worker, WorkerSlot<T>& slot, std::string_view role) {
    worker.join();
    if (!slot.failure.empty()) fatal_invariant(std::string(role) + ": " + slot.failure);
    return std::move(slot.value);
}
