// The component base: an owner that destroys what it owns, a name, and the removal
// notification that lets links to another component be cleared when it goes away.
#pragma once

#include <string>
#include <vector>

#include "rtl/Object.h"

namespace rtl {

enum class TOperation { opInsert, opRemove };

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner);
    // Tells every component that asked for it, destroys the owned components, then leaves
    // the owner.
    virtual ~TComponent();

    TComponent* Owner() const { return FOwner; }
    const std::string& Name() const { return FName; }
    void SetName(std::string name) { FName = std::move(name); }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int index) const { return FComponents.at(static_cast<std::size_t>(index)); }

    // Asks to be told (through Notification) when component is destroyed.
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

    // Called once the component's settings are all in place.
    virtual void Loaded() {}

protected:
    // Another component is being removed (or inserted). Overrides clear their references to
    // it and call the base, which passes the news on to the owned components.
    virtual void Notification(TComponent* component, TOperation operation);

private:
    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);

    TComponent* FOwner = nullptr;
    std::string FName;
    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;
};

}  // namespace rtl
