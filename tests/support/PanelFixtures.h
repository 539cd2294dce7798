#pragma once
// Realistic data for the history and sharing panels on a ManagementHarness: d1 (工作站, owned)
// gets Chinese thread titles with projects, a long title, a title with markup, a running
// thread and a Claude thread; its archive holds two threads; it is shared with two accounts.
// d2 (笔记本) stays as the harness made it.

class ManagementHarness;

namespace PanelFixtures {
void seed(ManagementHarness &harness);
} // namespace PanelFixtures
