// Empty source: the target that owns the precompiled headers compiles only them.
