/*
 * Gives the abstract crate its out-of-line virtual destructor.
 */
#include "basecrate.h"

BaseCrate::~BaseCrate() = default;
