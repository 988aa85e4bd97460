#pragma once

#include <QByteArray>
#include <QString>

#include <cstdlib>

// A fuzz target run with QUENDRA_FUZZ_SEEDS=<folder> writes its seeds there and ends,
// instead of fuzzing; `write` gets the folder.
template <typename Write>
void writeSeedsWhenAsked(Write write)
{
    const QByteArray seeds = qgetenv("QUENDRA_FUZZ_SEEDS");
    if (seeds.isEmpty())
        return;
    write(QString::fromLocal8Bit(seeds));
    std::exit(0);
}
