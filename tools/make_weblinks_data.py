#!/usr/bin/env python3
"""Writes tools/data/weblinks.json, the data set of the WebLinks stand-in.

The records are made up here: school subjects, topics and site kinds combined into
believable web-site entries. Addresses use the reserved example domains so that nothing
points at a real site. The output is the same on every run.
"""
import json
import pathlib
import re
import unicodedata

SUBJECTS = {
    "Science": ("Earth science", [
        "Volcanoes", "Earthquakes", "Plate tectonics", "Rocks and minerals", "Weather",
        "Climate change", "Ocean currents", "Fossils", "The water cycle", "Glaciers"]),
    "Biology": ("Life science", [
        "Cells", "Photosynthesis", "Human body", "Dinosaurs", "Rainforests", "Insects",
        "Ecosystems", "Genetics", "Marine life", "Birds of prey"]),
    "Chemistry": ("Physical science", [
        "Periodic table", "Acids and bases", "Chemical reactions", "States of matter",
        "Atoms and molecules", "Crystals"]),
    "Physics": ("Physical science", [
        "Electricity", "Magnetism", "Light and colour", "Sound waves", "Forces and motion",
        "Energy", "Ångström and tiny units"]),
    "Astronomy": ("Space", [
        "Solar system", "The Moon", "Mars", "Stars", "Black holes", "Space exploration",
        "Comets and asteroids"]),
    "Mathematics": ("Numeracy", [
        "Fractions", "Geometry", "Algebra", "Times tables", "Probability", "Measurement",
        "Statistics"]),
    "History": ("Social studies", [
        "Ancient Egypt", "Ancient Rome", "Ancient Greece", "The Vikings", "Medieval castles",
        "World War I", "World War II", "The Industrial Revolution", "Explorers",
        "The Aztecs"]),
    "Geography": ("Social studies", [
        "Rivers", "Mountains", "Deserts", "Maps and compasses", "Countries of Europe",
        "Capital cities", "Population"]),
    "English": ("Literacy", [
        "Poetry", "Shakespeare", "Grammar", "Creative writing", "Myths and legends",
        "Fairy tales", "Spelling"]),
    "Art": ("Arts", [
        "Painting", "Sculpture", "Albrecht Dürer", "Impressionism", "Drawing skills",
        "Colour theory"]),
    "Music": ("Arts", [
        "Orchestra instruments", "Composers", "Rhythm", "Song writing", "Music of the world"]),
    "Languages": ("Languages", [
        "French", "Spanish", "German", "Māori", "Japanese", "Café conversation"]),
    "Health": ("Health and PE", [
        "Healthy eating", "Exercise", "Sleep", "First aid", "Mental health"]),
    "Technology": ("Technology", [
        "Coding", "Robots", "The Internet", "Inventions", "Cyber safety", "Electronics"]),
}

KINDS = [
    ("{topic} for Kids", "Easy explanations, pictures and quizzes about {low}.",
     "https://kids.example.org/{subject}/{slug}"),
    ("{topic}: Teacher Resources", "Lesson plans, worksheets and activities on {low} for the classroom.",
     "https://teach.example.com/{subject}/{slug}"),
    ("Exploring {topic}", "An interactive guide to {low} with videos, diagrams and a glossary.",
     "https://explore.example.net/{slug}"),
    ("{topic} Fact File", "Key facts, dates and figures about {low}, ready for homework projects.",
     "https://facts.example.org/{slug}"),
]


def slug(text):
    ascii_text = unicodedata.normalize("NFKD", text).encode("ascii", "ignore").decode()
    return re.sub(r"[^a-z0-9]+", "-", ascii_text.lower()).strip("-")


def main():
    records = []
    next_id = 1001
    for subject, (category, topics) in SUBJECTS.items():
        for topic in topics:
            for title, description, link in KINDS:
                records.append({
                    "subject": subject,
                    "category": category,
                    "title": title.format(topic=topic),
                    "description": description.format(low=topic.lower()),
                    "link": link.format(subject=slug(subject), slug=slug(topic)),
                    "id": next_id,
                })
                next_id += 1
    out = pathlib.Path(__file__).resolve().parent / "data" / "weblinks.json"
    out.parent.mkdir(exist_ok=True)
    out.write_text(json.dumps(records, ensure_ascii=False, indent=1) + "\n", encoding="utf-8")
    print(f"{len(records)} records written to {out}")


if __name__ == "__main__":
    main()
