#pragma once

#include <QString>

// This machine as other machines on the same store name it: the host name and an id kept in
// the data folder (two machines cloned from one image keep one host name, never one folder).
QString MachineName(const QString &dataFolder);
