// A small game loop on Zarn::Dispatcher. Entities subscribe to the events
// they care about; events raised during a frame are enqueued and delivered
// by the next frame's update. Mid-frame, a handler destroys an entity (its
// subscriptions go with it, since they track it) and spawns a new one, which
// subscribes at once.
#include <zarn/zarn.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct Hit {
    int target;
    int damage;
};

struct Died {
    int id;
};

struct Spawn {
    std::string name;
};

class Entity : public Zarn::Object {
public:
    Entity(Zarn::Dispatcher& bus, int id, std::string name, int health)
        : bus_(bus), id_(id), name_(std::move(name)), health_(health)
    {
        bus_.on<Hit>(*this, &Entity::on_hit); // tracked: ends with the entity
    }

    void on_hit(const Hit& hit)
    {
        if (hit.target != id_)
            return;
        health_ -= hit.damage;
        std::printf("  %s takes %d, health %d\n", name_.c_str(), hit.damage, health_);
        if (health_ <= 0)
            bus_.enqueue(Died{id_}); // delivered next frame
    }

private:
    Zarn::Dispatcher& bus_;
    int id_;
    std::string name_;
    int health_;
};

class World {
public:
    World()
    {
        bus.on<Died>([this](const Died& died) {
            std::printf("  entity %d dies\n", died.id);
            entities.erase(died.id); // destroyed inside the update
            bus.enqueue(Spawn{"reinforcement"});
        });
        bus.on<Spawn>([this](const Spawn& spawn) {
            const int id = next_id++;
            entities[id] = std::make_unique<Entity>(bus, id, spawn.name, 10);
            std::printf("  %s spawns as entity %d\n", spawn.name.c_str(), id);
            spawned.push_back(id);
        });
    }

    Zarn::Dispatcher bus;
    std::map<int, std::unique_ptr<Entity>> entities;
    std::vector<int> spawned;
    int next_id = 1;
};

int main()
{
    World world;
    world.bus.enqueue(Spawn{"knight"});
    world.bus.enqueue(Spawn{"archer"});

    for (int frame = 1; frame <= 6; ++frame) {
        std::printf("frame %d: %zu events\n", frame, world.bus.pending());
        world.bus.update(); // what was raised before this frame
        // The frame's own game logic raises events for the next frame.
        if (frame == 2 || frame == 3)
            world.bus.enqueue(Hit{1, 6});
        if (frame == 2)
            world.bus.enqueue(Hit{2, 3});
        if (frame == 6)
            world.bus.publish(Hit{3, 1}); // delivered at once
    }

    const bool as_expected = world.spawned == std::vector<int>{1, 2, 3} &&
                             world.entities.count(1) == 0 && world.entities.size() == 2 &&
                             world.bus.pending() == 0;
    std::printf("alive: %zu entities\n", world.entities.size());
    return as_expected ? 0 : 1;
}
