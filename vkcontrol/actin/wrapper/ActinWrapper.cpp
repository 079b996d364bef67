/*
 * Gives each wrapper a core of its own and hands out the modules inside it. Callers reach the
 * model through the accessors, which return references into the core, so the modules behind one
 * wrapper work on the same state. Copying fills the existing core from the other one, while moving
 * passes the pointer on and gives the source an empty core. Copies and comparisons first require a
 * model that is set up.
 */
#include "vkcontrol/actin/wrapper/ActinWrapper.h"

#include "vkcontrol/actin/exceptions/ActinExceptions.h"
#include "vkcontrol/actin/modules/ActinModuleCommon.h"

namespace actin {

ActinWrapper::ActinWrapper() : impl_(std::make_shared<Impl>()) {}

// Creates an empty core first, then assigns; a source that is not set up therefore makes the
// construction throw.
ActinWrapper::ActinWrapper(const ActinWrapper& other) : ActinWrapper() { *this = other; }

ActinWrapper& ActinWrapper::operator=(const ActinWrapper& other) {
  if (this == &other) return *this;
  // Checked before anything is changed, so a refused copy leaves this model intact.
  if (!other.getActinSetup().isSetUp())
    throwInternalException(exception::internal::InvalidSceException("rhs"), __FILE__, __LINE__);
  if (!impl_) impl_ = std::make_shared<Impl>();
  if (impl_ == other.impl_) return *this;
  impl_->copyFrom(*other.impl_);
  // The axis-group module has state of its own, copied in a separate step after the core.
  impl_->axisGroupsModule.copyStateFrom(other.impl_->axisGroupsModule);
  return *this;
}

ActinWrapper::ActinWrapper(ActinWrapper&& other) : impl_(std::move(other.impl_)) {
  other.impl_ = std::make_shared<Impl>();
}

ActinWrapper& ActinWrapper::operator=(ActinWrapper&& other) {
  // Without this check a self-move would end with a new, empty core and lose the model.
  if (this == &other) return *this;
  impl_ = std::move(other.impl_);
  other.impl_ = std::make_shared<Impl>();
  return *this;
}

ActinWrapper::~ActinWrapper() = default;

bool ActinWrapper::operator==(const ActinWrapper& other) const {
  // The left side is checked first, so if neither model is set up the error does not name "rhs".
  if (!getActinSetup().isSetUp())
    throwInternalException(exception::internal::InvalidSceException(), __FILE__, __LINE__);
  if (!other.getActinSetup().isSetUp())
    throwInternalException(exception::internal::InvalidSceException("rhs"), __FILE__, __LINE__);
  // Compares the contents of the cores, not the pointers.
  return *impl_ == *other.impl_;
}

interfaces::IActinSetup& ActinWrapper::getActinSetup() { return impl_->setupModule; }
// A const shared_ptr still gives access to a mutable core, so the const overloads add the const
// themselves.
const interfaces::IActinSetup& ActinWrapper::getActinSetup() const { return impl_->setupModule; }
interfaces::IActinState& ActinWrapper::getActinState() { return impl_->stateModule; }
const interfaces::IActinState& ActinWrapper::getActinState() const { return impl_->stateModule; }
interfaces::IWorldModelFrames& ActinWrapper::getWorldModelFrames() { return impl_->framesModule; }
const interfaces::IWorldModelFrames& ActinWrapper::getWorldModelFrames() const { return impl_->framesModule; }
interfaces::IWorldModelMassProperties& ActinWrapper::getWorldModelMassProperties() {
  return impl_->massPropsModule;
}
const interfaces::IWorldModelMassProperties& ActinWrapper::getWorldModelMassProperties() const {
  return impl_->massPropsModule;
}
interfaces::IAxisGroup& ActinWrapper::getAxisGroup() { return impl_->axisGroupsModule; }
const interfaces::IAxisGroup& ActinWrapper::getAxisGroup() const { return impl_->axisGroupsModule; }
ExternalAxesBus& ActinWrapper::getExternalAxesBus() { return impl_->externalAxesBus; }
const ExternalAxesBus& ActinWrapper::getExternalAxesBus() const { return impl_->externalAxesBus; }

}  // namespace actin
