// vantEffect: the base class of every effect a plugin makes.
//
// The order of the virtual operations is part of the plugin boundary. The host
// calls DeclareInputs, Initialize, FinalizeResources while it builds the node
// graph, SetDestination and Render while it draws frames, and Release before it
// deletes the effect through its virtual destructor.
#pragma once

class IvantEffectInputManager;
class vantResource;

class vantEffect {
public:
  virtual ~vantEffect() {}
  // Declares the effect's float parameters and resource inputs on its container.
  virtual void DeclareInputs(IvantEffectInputManager* /*container*/) {}
  // Sets up the effect once its inputs are bound; returns 1 on failure, else 0.
  virtual int Initialize() { return 0; }
  // Releases what Initialize set up; called once before the effect is deleted.
  virtual void Release() {}
  // Takes the bound input resources from the container; false on failure.
  virtual bool FinalizeResources(IvantEffectInputManager* /*container*/) { return true; }
  // Draws the effect into its current destination; the result is handed back to
  // the host's caller unexamined.
  virtual int Render() = 0;
  // Sets the resource the next Render draws into (null: none).
  virtual void SetDestination(vantResource* destination) = 0;
};
