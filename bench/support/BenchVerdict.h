#pragma once

// The one word every benchmark prints after a figure and its target, so that
// scripts/run-benchmarks.sh finds each figure that missed its target and names it in
// its summary line.
namespace bench {

inline const char *Verdict(bool met)
{
    return met ? "ok" : "OVER TARGET";
}

} // namespace bench
