export { AGENT_CHOICES, EXPERIENCE_RATINGS, EXPERIENCE_TOPICS, emphasisPieces, readExperience, sampleQuestion, type AgentChoice, type Experience } from "./choices";
export { AgentConnect, AgentConnectForm } from "./agent-connect";
export { ConnectDialog, Onboarding, OnboardingMark, OnboardingWindow, backFrom, type Step } from "./onboarding";
export { Welcome } from "./welcome";
