/*
 * Empties a context's three pending lists, and adds a stored, undeleted object to its context's
 * updated list on its first change only.
 */
#include "widget/VNTManagedObject.h"

void VNTManagedObjectContext::clear() {
    inserted_.clear();
    updated_.clear();
    deleted_.clear();
}

void VNTManagedObject::willChangeValue() {
    if (changed_ || inserted_ || deleted_) return;
    auto context = context_.lock();
    if (!context) return;
    changed_ = true;
    context->updated_.push_back(shared_from_this());
}
