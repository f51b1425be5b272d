// A library that leaves open a symbol only the sandbox defines and one of no platform at all,
// the way a plug-in that reached past platform/ would: the platform symbol check names both.
namespace sandbox {
class World {
 public:
  void RequestStop();
};
}  // namespace sandbox

void StrayCall(int);

void UseStraySymbols(sandbox::World& world) {
  world.RequestStop();
  StrayCall(1);
}
